#include "app/review_presenter.h"
