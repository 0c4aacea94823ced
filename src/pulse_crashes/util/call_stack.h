#pragma once
// The call-stack symbol lines of the current thread, and the multi-line text of lists and maps
// that exception models and error reports print.
#include <map>
#include <string>
#include <vector>

namespace tlm {

// One line per frame of the calling thread (128 at most), innermost first, leaving out this
// function's own frame: the index, the image's file name padded to 35, the address as
// "0x%016llx", then the demangled symbol, " + " and the decimal offset from it ("???" and the
// offset from the image's start when the frame has no symbol).
std::vector<std::string> currentCallStackSymbols();

// "(\n    \"line\",\n    ...\n)", every entry kept, quotes and backslashes escaped.
std::string describeList(const std::vector<std::string>& lines);
// "{\n    key = \"value\";\n}" in key order.
std::string describeMap(const std::map<std::string, std::string>& map);

}  // namespace tlm
