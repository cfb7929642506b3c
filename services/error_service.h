/* In-tree spelling of <matte/error_service.h>, the installed header. */
#include "../include/matte/error_service.h"
