// Placeholder for the HTML formatter; replaced by the real module.
#include "report.h"

htmlFormatter::htmlFormatter(const std::string&, const std::string&,
                             playerList&) {}
htmlFormatter::~htmlFormatter() {}
bool htmlFormatter::generate() { return true; }
