#include "updater/launcher.h"

#include "base/log.h"
#include "platform/process.h"

void Launcher() { Fatal({"launcher is not for your platform", platform::OsName()}); }
