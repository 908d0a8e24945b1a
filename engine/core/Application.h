#pragma once
// Facts about the running application and the device, per world.

#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class NetworkReachability {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2
};

struct ApplicationState {
  std::string version = HUNT_VERSION;
  std::string identifier = "com.ruzezuvstudio.hunt";
  std::string companyName = "Ruzezuv Studio";
  std::string productName = "hunt";
  int targetFrameRate = 60;
  int screenWidth = 1280;
  int screenHeight = 720;
  /// Seconds of inactivity before the screen dims, or Screen::NeverSleep (-1: never) or
  /// Screen::SystemSetting (-2, the default: whatever the device's own setting says).
  int sleepTimeout = -2;
  NetworkReachability internetReachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  bool isFocused = true;
  bool quitRequested = false;
  /// Opens a web address; the default hands it to xdg-open when a desktop is present.
  std::function<void(const std::string&)> urlOpener;
  std::string lastOpenedUrl;
};

/// Hands a web address to xdg-open (as one argument, no shell) when a desktop is present.
void DefaultUrlOpener(const std::string& url);

/// Static access to the current world's application facts.
struct Application {
  static ApplicationState& state();
  static const std::string& version() { return state().version; }
  static const std::string& identifier() { return state().identifier; }
  static const std::string& companyName() { return state().companyName; }
  static const std::string& productName() { return state().productName; }
  static int targetFrameRate() { return state().targetFrameRate; }
  static void setTargetFrameRate(int fps) { state().targetFrameRate = fps; }
  static NetworkReachability internetReachability() { return state().internetReachability; }
  /// Logs the address and opens it.
  static void OpenURL(std::string_view url);
  /// Asks the application to quit at the end of the frame; the stored preferences are flushed.
  static void Quit();
};

struct Screen {
  static int width() { return Application::state().screenWidth; }
  static int height() { return Application::state().screenHeight; }
  static int sleepTimeout() { return Application::state().sleepTimeout; }
  static void setSleepTimeout(int v) { Application::state().sleepTimeout = v; }
  /// Values of sleepTimeout besides a number of seconds.
  static constexpr int NeverSleep = -1;
  static constexpr int SystemSetting = -2;
};

}  // namespace engine
