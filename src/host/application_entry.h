#pragma once

// The one function of the application library that the host executable calls. The host looks it
// up by this name after loading the library, so that launcher mode never loads the library.

#define APP_HOST_ENTRY_NAME "appHostMain"

extern "C" int appHostMain(int argc, char** argv);
