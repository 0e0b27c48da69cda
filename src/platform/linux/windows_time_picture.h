#pragma once
// The C library's date and time formats (strftime conversions, as
// nl_langinfo gives them for D_FMT and T_FMT) written as Windows pictures:
//
//   %d dd   %e %-d d   %a ddd   %A dddd     %H HH   %k %-H H   %I hh   %l %-I h
//   %m MM   %-m M      %b %h MMM %B MMMM    %M mm   %-M m      %S ss   %-S s
//   %y yy   %-y y      %Y yyyy              %p %P tt
//   %D %m/%d/%y  %F %Y-%m-%d  %T %H:%M:%S  %R %H:%M  %r the 12-hour format
//   %% %  %n a line break  %t a tab
//
// The padding flags "-" and "_" give the one-letter code and "0" the
// two-letter one; widths, "^", "#" and the E and O modifiers are ignored. A
// conversion without a Windows code (the time zone %Z and %z, the day of
// the year, week numbers, ...) is left out together with the blanks that
// join it to the rest. Literal text stays bare where it is made of the
// separators " / . , - :" and is quoted otherwise ('kl'. HH.mm), a quote
// doubled.

#include <string>
#include <string_view>

namespace tarvelix::platform {

// `twelve_hour` is what %r stands for (T_FMT_AMPM; "%I:%M:%S %p" when empty).
std::u32string windows_time_picture(std::u32string_view format, std::u32string_view twelve_hour);

}  // namespace tarvelix::platform
