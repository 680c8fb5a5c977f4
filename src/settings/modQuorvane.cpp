/*
 * Holds the single program-wide AppSettings instance the header declares extern.
 */
#include "settings/modQuorvane.h"

namespace modQuorvane {
AppSettings appSettings;
}
