# The presenters, headless: a recording view, scripted message boxes and a fake desktop (tests/mock), with the
# run against the fake service. Portable, so they run on Linux and under Wine alike.
vestrel_test(app_presenters_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/presenters_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pictures_test.cpp
    LIBS vestrel_app vestrel_json
    LABELS app)
