#include <stdexcept>

#include "statistics/http/exposition_http.h"

namespace quenfold::exposition {

int serveHttp(const std::string& address, Snapshot) {
  throw std::runtime_error("cannot serve metrics on " + address +
                           ": this build has no HTTP library");
}

}  // namespace quenfold::exposition
