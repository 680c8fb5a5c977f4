# The alert-sound player.
target_sources(quorvane_gui PRIVATE MediaPlayer.h QtMediaPlayer.h QtMediaPlayer.cpp)
