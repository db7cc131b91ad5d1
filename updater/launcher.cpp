/*
 * Refuses launcher starts with a fatal log line naming the platform.
 */
#include "updater/launcher.h"

#include "platform/log.h"
#include "platform/process.h"

void Launcher() { Fatal({"launcher is not for your platform", platform::OsName()}); }
