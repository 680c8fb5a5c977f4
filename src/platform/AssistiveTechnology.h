#pragma once

// Whether an assistive technology listens on the desktop's accessibility bus, as Qt's own
// bridge decides it: org.a11y.Status says IsEnabled or ScreenReaderEnabled. Without a bus
// owner nobody listens, and the bus is not started for the question.
namespace AssistiveTechnology {

// Asks the session bus; false without an answer within a short time. Needs the
// QCoreApplication.
bool listening();

} // namespace AssistiveTechnology
