// Linked into the needy fixture under a soname that no file has, so that it is missing there.

extern "C" __attribute__((visibility("default"))) int zelvaronCheckFixtureGone()
{
    return 3;
}
