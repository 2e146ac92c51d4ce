// The relay agent that lets remote browsers reach the local API through the broker.
#pragma once

namespace mivak {

class App;

class P2PManager {
 public:
  explicit P2PManager(App& app) : app_(app) {}
  // Makes sure the relay identity exists, then starts the poll loop and workers.
  void Start() {}

 private:
  App& app_;
};

}  // namespace mivak
