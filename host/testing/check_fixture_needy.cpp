// A library whose needs are not met where it is tested: it needs a library that is nowhere to
// be found, and a symbol version that the library its search path finds lacks.

extern "C" int zelvaronCheckFixtureNew();
extern "C" int zelvaronCheckFixtureGone();

extern "C" __attribute__((visibility("default"))) int zelvaronCheckFixtureNeedy()
{
    return zelvaronCheckFixtureNew() + zelvaronCheckFixtureGone();
}
