// A calendar date and time of day, as the file and system functions report them.
#pragma once

namespace Kovra {

struct DATE_TIME {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

}  // namespace Kovra
