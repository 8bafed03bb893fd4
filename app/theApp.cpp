// The one application object, which exists before the program starts.
#include "app/T830StripewrightApp.h"

CT830StripewrightApp theApp;
