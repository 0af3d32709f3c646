#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Vesk_Desktop_Host/qualification/RecoverySoakFinalArtifact.h"
#include "core/runtime/Result.h"

namespace vesk::qualification {

// Why an artifact was not written. `nonFileDirectory` is refused before any file-system work;
// the others carry the system's own description.
struct RecoverySoakArtifactWriterError {
  enum class Kind { nonFileDirectory, fileSystem, encoding };
  Kind kind = Kind::fileSystem;
  std::string description;

  bool operator==(const RecoverySoakArtifactWriterError&) const = default;
};

// The artifact's JSON document and its file, one per run and endpoint. The document is the
// qualification evidence later tooling reads: keys sorted at every depth, absent values left out
// (never null), the reason and failure arrays sorted by raw string, pretty-printed, forward
// slashes not escaped. A non-finite number anywhere fails the encoding, so nothing is written.
struct RecoverySoakJSONArtifactWriter {
  RecoverySoakJSONArtifactWriter() = delete;

  static runtime::Result<nlohmann::json, RecoverySoakArtifactWriterError> toJSON(const RecoverySoakFinalArtifact& artifact);
  static runtime::Result<std::string, RecoverySoakArtifactWriterError> encode(const RecoverySoakFinalArtifact& artifact);
  // "vesk-f2-<pad|host>-<lower-case run id>.json".
  static std::string fileName(const RecoverySoakFinalArtifact& artifact);
  // Creates `directory` (an absolute path) with its parents, then replaces the file atomically,
  // so a reader never sees half a document. Returns the file's path.
  static runtime::Result<std::filesystem::path, RecoverySoakArtifactWriterError> write(
      const RecoverySoakFinalArtifact& artifact, const std::filesystem::path& directory);
};

}  // namespace vesk::qualification
