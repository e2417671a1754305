// Placeholder for the kill-message templates; replaced by the real module.
#include "logscan.h"

killMsg::killMsg(const std::string&)
    : head(nullptr), tail(nullptr), cursor(nullptr) {}
killMsg::~killMsg() {}
void killMsg::rewind() {}
const killTemplate* killMsg::nextTemplate() { return nullptr; }
bool killMsg::parseLine(std::string_view, killTemplate&) { return false; }
