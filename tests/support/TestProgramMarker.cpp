// Found at run time through a weak reference (KorvelObservability's test detection): present only
// in the test programs.
extern "C" const int korvelTestProgramMarker = 1;
