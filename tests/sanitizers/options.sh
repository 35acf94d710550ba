# Sanitizer settings for the checked builds; sourced by the test stages.
sanitizers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Stop at the first finding, with a stack; leaks are checked at exit.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
