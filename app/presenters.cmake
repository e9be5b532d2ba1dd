# The portable half of the desktop program: the windows' layouts and presenters.
target_sources(vestrel_app PRIVATE window_layouts.cpp)
