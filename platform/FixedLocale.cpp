/*
 * Sets three locale categories for the whole process, leaving LC_CTYPE alone.
 */
#include "platform/FixedLocale.h"

#include <clocale>

namespace kv {

void useFixedFormatLocale() {
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    std::setlocale(LC_MONETARY, "C");
}

}  // namespace kv
