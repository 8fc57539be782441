#include "tests/Korvel/AppDelegateTestSupport.h"
