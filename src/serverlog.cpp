// Placeholder for the log scan; replaced by the real module.
#include "logscan.h"

myLog::myLog() : storedLogTime(0) {}
myLog::~myLog() {}
serverLog::serverLog(const std::string& log, const std::string& statusFile)
    : logPath(log), statusPath(statusFile) {}
serverLog::~serverLog() {}
void serverLog::process(killMsg&, playerList&, playerList&) {}
