#include "demo_takes.h"
