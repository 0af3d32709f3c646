/*
 * Supplies the host's fixed colour labels and copies a contract to and from JSON.
 */
#include "core/media/live/VideoColorContract.h"

#include "core/media/live/JsonField.h"

namespace vesk::media {

const VideoColorContract& VideoColorContract::standard() {
  // The values are matched to the fields by position, so they must follow the declaration order.
  static const VideoColorContract contract{"BT.709", "sRGB", "BT.709", "pixel-format"};
  return contract;
}

void to_json(nlohmann::json& json, const VideoColorContract& contract) {
  json = {{"primaries", contract.primaries},
          {"transferFunction", contract.transferFunction},
          {"yCbCrMatrix", contract.yCbCrMatrix},
          {"range", contract.range}};
}

void from_json(const nlohmann::json& json, VideoColorContract& contract) {
  // All four texts are read before the assignment, so a failed read leaves `contract` as it was.
  contract = VideoColorContract{fields::text(json, "primaries"), fields::text(json, "transferFunction"),
                                fields::text(json, "yCbCrMatrix"), fields::text(json, "range")};
}

}  // namespace vesk::media
