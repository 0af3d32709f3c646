# Detail-plane rules: the tile packet format and its codec wrapper, budget and token bucket,
# atlas and tile grid, content scoring and selection, manifest and readiness, and the detail
# transport's sender and receiver. Pure rules: time comes in as an argument; LZFSE comes in
# through LZFSEBackend (platform/compression supplies it).
find_package(nlohmann_json 3.11 REQUIRED)

vesk_library(vesk_media_detail
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Crc32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailAtlasAllocationPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailChannelSender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailContentSelector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailFusionBudgetPolicy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailFusionTokenBucket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailPlaneManifest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailSessionReadiness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTextureStagingLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTileContentScore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTileIdentity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTilePacket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTilePriority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTileRegion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTransportReceiveWorker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTransportReceiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTransportSender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetailTransportTelemetry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LZFSECodec.cpp
  PUBLIC_DEPS vesk_runtime nlohmann_json::nlohmann_json)
target_link_libraries(vesk_media INTERFACE vesk_media_detail)

find_package(ZLIB REQUIRED)
vesk_test(vesk_media_detail_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailBudgetAndAtlasTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailManifestTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailSelectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailTilePacketTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailTransportLinkTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailTransportReceiverTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DetailTransportSenderTest.cpp
  DEPS vesk_media_detail vesk_platform_compression ZLIB::ZLIB)
