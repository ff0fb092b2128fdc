// For the targets that call libjq: libjq 1.6's parser loses the string it was reading when
// the text breaks off inside a container, and its file reader the name of a file it cannot
// open. The leak checker is told so, for those paths only. libjq has no frame pointers:
// unwind the slow way, so that the reports name them.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
  return "leak:jv_parser_next\nleak:jq_util_input_next_input\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:malloc_context_size=6"; }
