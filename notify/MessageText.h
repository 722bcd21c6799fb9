#pragma once
// The words of a notification, in Chinese: a short title and the message,
// plain text of a few lines. Every target's format uses them.

#include "notify/Event.h"

#include <string>

namespace notify {

// "【搜索采集】第 12 次采集已完成".
std::string messageTitle(const Event& event);
// The title's facts and what to do, one point a line.
std::string messageText(const Event& event);
// "3 分钟", "1 小时 5 分钟".
std::string durationText(int seconds);

}  // namespace notify
