# The portable half of the desktop program: the windows' layouts, the program's globals and the presenters.
target_sources(vestrel_app PRIVATE
    window_layouts.cpp
    program.cpp
    login_presenter.cpp
    main_presenter.cpp
    donation_presenter.cpp
    pictures.cpp
)
target_link_libraries(vestrel_app PUBLIC vestrel_engine vestrel_web)
