#include <stdexcept>

#include "statistics/http/exposition_http.h"
#include "statistics/http/listen_address.h"

namespace quenfold::exposition {

int serveHttp(const std::string& address, Snapshot) {
  // A bad address is named as such in every build.
  parseListenAddress(address);
  throw std::runtime_error(cannotServe(address, "this build has no HTTP library"));
}

}  // namespace quenfold::exposition
