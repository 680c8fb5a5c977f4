# The embedded web view: the start-up switches and the renderer's memory bound in core, the
# view in gui.
target_sources(quorvane_core PRIVATE
    RendererMemoryWatch.h RendererMemoryWatch.cpp
    WebEngineSetup.h WebEngineSetup.cpp)
target_sources(quorvane_gui PRIVATE WebView.h QtWebView.h QtWebView.cpp RendererProcess.h)
if(UNIX)
    target_sources(quorvane_gui PRIVATE RendererProcessPosix.cpp)
else()
    message(FATAL_ERROR "Ending a hung or oversized page renderer is written for POSIX systems only so far")
endif()
