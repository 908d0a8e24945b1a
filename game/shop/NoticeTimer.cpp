#include "game/shop/NoticeTimer.h"
