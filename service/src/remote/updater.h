// The updater: signed manifest check, download and start of a new setup.
#pragma once

namespace mivak {

class App;

class UpdateManager {
 public:
  explicit UpdateManager(App& app) : app_(app) {}

 private:
  App& app_;
};

}  // namespace mivak
