// Compiled with a module's include paths by the test host_layers_<module>: a module sees the
// SDK layer, and the app layer's headers do not resolve for it.
#include "kwhost/c4d.h"

// After the SDK header, so the failure this test expects can only come from here.
#include "kwhost/app/host.h"
