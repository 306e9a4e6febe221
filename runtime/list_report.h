// How the list functions report a list they find damaged. The lists sit
// below the error output (whose error list is itself such a list), so the
// error output connects its reporter here at load; a report made before
// that goes to the debugger output.
#pragma once

namespace qv_runtime {

using ListReporter = void (*)(const char* text);
void SetListReporter(ListReporter reporter);

}  // namespace qv_runtime
