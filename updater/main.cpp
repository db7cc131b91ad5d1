// The entry: fixes the working directory, picks the role from the name the
// program was started under and runs it.
//
//   updater*      first stage: copy to updater.old, start the copy, exit
//   updater.old*  second stage: wait, install the update, start the application
//   launcher*     refused
//   anything else refused

#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "updater/launcher.h"
#include "updater/updater.h"

// Copies the file src to dst; failures are ignored, and whatever was read is
// written. Executable bits, so the copy can be started on POSIX too.
void Copy(const std::string& src, const std::string& dst) {
  std::string data;
  (void)platform::ReadInto(src, data);
  (void)platform::WriteFile(dst, data, 0755);
}

namespace {

void FirstStage(const std::vector<std::string>& args) {
  Copy("./updater.exe", "./updater.old");
  std::vector<std::string> childArgs = {"./updater.old"};
  childArgs.insert(childArgs.end(), args.begin() + 1, args.end());
  (void)platform::Start("./updater.old", childArgs);
}

void SecondStage() {
  // Its streams are the null device: it has nothing to lose by not being
  // ended from the console, and a move cut short leaves a broken install.
  platform::LeaveConsole();
  // The first stage, and whatever started it, get a moment to end.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Updater();
  // The application runs in the starter's console, if it is still there.
  platform::ReturnToConsole();
  (void)platform::Start("./fornalt.exe", {"./fornalt.exe"});
}

int Run() {
  auto exe = platform::ExecutablePath();
  if (!exe) {
    platform::WriteStderr(exe.error().text() + "\n");
    return 2;
  }
  std::string folder = platform::Dir(*exe);
  (void)platform::ChangeDir(folder);

  auto line = platform::CommandLine();
  if (!line) {
    platform::WriteStderr(line.error().text() + "\n");
    return 2;
  }
  std::vector<std::string> args =
      line->empty() ? std::vector<std::string>{*exe} : platform::SplitCommandLine(*line);
  if (args.empty()) {
    platform::WriteStderr("the command line names no program\n");
    return 2;
  }
  std::string name{platform::Base(args[0])};
  Log({"exe:", name, "exe dir:", folder});

  std::string folded = platform::ToLower(name);
  if (folded.starts_with("updater.old")) {
    SecondStage();
  } else if (folded.starts_with("updater")) {
    FirstStage(args);
  } else if (folded.starts_with("launcher")) {
    Launcher();
  } else {
    Fatal({"wrong name"});
  }
  return 0;
}

}  // namespace

int main() {
  platform::LoadSystemLibrariesOnly();
  try {
    return Run();
  } catch (const std::bad_alloc&) {
    Fatal({"out of memory"});
  } catch (const std::exception& e) {
    Fatal({"unexpected failure:", e.what()});
  } catch (...) {
    Fatal({"unexpected failure"});
  }
}
