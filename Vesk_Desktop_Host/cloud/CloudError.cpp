#include "Vesk_Desktop_Host/cloud/CloudError.h"

namespace vesk::host {

std::string CloudError::summary() const {
  switch (kind) {
    case Kind::api: return "api status=" + std::to_string(api.status) + " code=" + api.code;
    case Kind::transport: return std::string("transport ") + platform::http::httpErrorCodeName(transport.code);
    case Kind::encoding: return "encoding " + description;
    case Kind::decoding: return "decoding key=" + decoding.key + " " + decoding.description;
    case Kind::cancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace vesk::host
