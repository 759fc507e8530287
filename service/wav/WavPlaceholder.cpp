// WAV access lands here.
