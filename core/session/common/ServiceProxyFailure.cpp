/*
 * Maps each proxy failure to a fixed Japanese text; the views point at string literals, so they
 * stay valid for the life of the program.
 */
#include "core/session/common/ServiceProxyFailure.h"

namespace vesk::session {

std::string_view serviceProxyFailureAdvice(ServiceProxyFailure failure) {
  switch (failure) {
    case ServiceProxyFailure::authenticationRequired:
      return "プロキシがユーザー名とパスワードを求めています。プロキシの環境変数（https_proxyなど）にユーザー名とパスワードを含めて、Vesk Desktop Hostを起動し直してください。";
    case ServiceProxyFailure::credentialsRefused:
      return "プロキシが、環境変数（https_proxyなど）に指定されたユーザー名とパスワードを受け付けませんでした。指定した内容を確認して、Vesk Desktop Hostを起動し直してください。";
    case ServiceProxyFailure::failed:
      return "プロキシを経由して接続できませんでした。プロキシの環境変数（https_proxyなど）とプロキシの状態を確認して、もう一度お試しください。";
  }
  // A value outside the enumerators gives an empty view.
  return {};
}

}  // namespace vesk::session
