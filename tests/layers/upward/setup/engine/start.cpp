// The engine reaching up into the window that builds on it.
#include "common/utf8.h"
#include "setup/ui/setup_window.h"
