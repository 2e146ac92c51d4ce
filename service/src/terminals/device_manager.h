// The terminal manager: one lock per terminal, the adapter bridge.
#pragma once

namespace mivak {

class App;

class DeviceManager {
 public:
  explicit DeviceManager(App& app) : app_(app) {}
  // Starts the terminal sweeps on the App's cancellation signal and returns.
  void StartScheduler() {}

 private:
  App& app_;
};

}  // namespace mivak
