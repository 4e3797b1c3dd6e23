/* A SANE library that lacks most entry points; the two it has must never be called. */
#include <stdlib.h>

int sane_init(void *version, void *auth)
{
    (void)version;
    (void)auth;
    abort();
}

void sane_exit(void)
{
    abort();
}
