/* In-tree spelling of <matte/matte.h>, the installed header. */
#include "matte/matte.h"
