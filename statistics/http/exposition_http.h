// The HTTP endpoint of the exposition. Internal; one implementation with the
// HTTP library, one without.
#ifndef QUENFOLD_STATISTICS_HTTP_EXPOSITION_HTTP_H
#define QUENFOLD_STATISTICS_HTTP_EXPOSITION_HTTP_H

#include <functional>
#include <memory>
#include <string>

#include "statistics/exposition_state.h"

namespace quenfold::exposition {

using Snapshot = std::function<std::shared_ptr<const State>()>;

// Serves what `snapshot` returns at /metrics on `address` (as
// parseListenAddress takes it) until the process ends; returns the port.
// Throws std::runtime_error naming the address and the reason when it
// cannot.
int serveHttp(const std::string& address, Snapshot snapshot);

}  // namespace quenfold::exposition

#endif  // QUENFOLD_STATISTICS_HTTP_EXPOSITION_HTTP_H
