// Where the sinks' notices go: one line each, that an output was lost or has come
// back.
#include <mutex>
#include <string>

#include "driver/sink/sink.h"

namespace driver {
namespace {

std::mutex g_notices_mutex;
std::function<void(const std::string&)> g_notices;

}  // namespace

void SetSinkNotices(std::function<void(const std::string&)> notify) {
  std::lock_guard lock(g_notices_mutex);
  g_notices = std::move(notify);
}

void SinkNotice(const std::string& line) {
  std::lock_guard lock(g_notices_mutex);
  if (g_notices) g_notices(line);
}

}  // namespace driver
