#include <thread>

#include "app/app.h"
#include "build_config.h"
#include "http/server.h"
#include "platform/desktop.h"
#include "system/util.h"

namespace mivak {

Status runServer(App& app, bool openUI, const std::string& host, int port, std::function<void(int)> onListening) {
  HttpServer server(app);
  if (auto b = server.bind(host, port); !b) return b;
  app.listenPort = server.port();
  app.startWorkers();

  std::string base = "http://" + host + ":" + std::to_string(server.port());
  // The shutdown watcher: on cancellation close the listener and let running requests
  // finish within 5 s.
  std::thread watcher([&] {
    app.ctx.wait();
    server.stop();
  });
  if (openUI) {
    std::thread([base, log = app.logger.get()] {
      for (int i = 0; i < 20; ++i) {
        if (serviceReachable(base + "/api/system/info")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      openBrowser(base, log);
    }).detach();
  }
  app.logger->Printf("MIVAK Production V{} starting on {}", build::kVersion, base);
  if (onListening) onListening(server.port());
  Status served = server.serve();
  if (!app.ctx.cancelled()) app.ctx.cancel();  // a failed serve releases the watcher too
  watcher.join();
  server.waitIdle();  // bounded by the 5 s of the shutdown
  // The kept database connections close now; the last one to close checks the log into
  // the file. A request still running past the shutdown closes its own when it ends.
  app.db->CloseConnections();
  return served;
}

}  // namespace mivak
