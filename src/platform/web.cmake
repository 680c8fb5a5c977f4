# The embedded web view: page-value types, page text shown, the links that leave, the
# renderer's memory bound and the start-up switches in core, the view in gui.
target_sources(quorvane_core PRIVATE
    PageValue.h PageValue.cpp
    PageSnapshot.h PageSnapshot.cpp
    PageText.h PageText.cpp
    OperatorLinks.h OperatorLinks.cpp
    RendererMemoryWatch.h RendererMemoryWatch.cpp
    WebEngineSetup.h WebEngineSetup.cpp)
target_sources(quorvane_gui PRIVATE WebView.h QtWebView.h QtWebView.cpp RendererProcess.h)
if(UNIX)
    target_sources(quorvane_gui PRIVATE RendererProcessPosix.cpp)
else()
    message(FATAL_ERROR "Ending a hung or oversized page renderer is written for POSIX systems only so far")
endif()
