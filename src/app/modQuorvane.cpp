/*
 * Holds the program-wide AppSettings instance in the modQuorvane namespace.
 */
#include "app/modQuorvane.h"

namespace modQuorvane {
AppSettings appSettings;
}
