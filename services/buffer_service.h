/* In-tree spelling of <matte/buffer_service.h>, the installed header. */
#include "../include/matte/buffer_service.h"
