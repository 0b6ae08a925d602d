// A library with versioned symbols, built twice from this file: once with the newer version
// node, once without it (see check_fixture_*.map), for the installation check's tests.

extern "C" __attribute__((visibility("default"))) int zelvaronCheckFixtureOld()
{
    return 1;
}

#ifdef ZELVARON_CHECK_FIXTURE_NEW
extern "C" __attribute__((visibility("default"))) int zelvaronCheckFixtureNew()
{
    return 2;
}
#endif
