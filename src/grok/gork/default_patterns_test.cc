#include "grok/gork/gork.h"
