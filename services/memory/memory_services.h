/* In-tree spelling of <matte/memory_services.h>, the installed header. */
#include "../../include/matte/memory_services.h"
