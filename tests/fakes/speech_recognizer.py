"""Offline recognition for the fake speech services.

Turns 16 kHz mono s16le PCM into text with pocketsphinx restricted to a JSGF grammar of the
test phrases, so a fake can answer with what it actually heard.
"""

import asyncio
import os
import tempfile

MODEL_DIR = "/usr/share/pocketsphinx/model/en-us"


class Recognizer:
    def __init__(self, grammar_path):
        from pocketsphinx import Decoder

        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(MODEL_DIR, "en-us"))
        config.set_string("-dict", os.path.join(MODEL_DIR, "cmudict-en-us.dict"))
        config.set_string("-jsgf", grammar_path)
        config.set_string("-logfn", os.devnull)
        self._make_decoder = lambda: Decoder(config)
        self._make_decoder()  # a broken grammar or model fails at start-up, not mid-test

    def recognize_pcm(self, pcm):
        # A fresh decoder each time: the running cepstral mean carried over from an earlier
        # utterance can make the next one come out empty.
        decoder = self._make_decoder()
        decoder.start_utt()
        data = bytes(pcm)
        # Fed in blocks as live audio would be; a whole-utterance pass misses some clips.
        for start in range(0, len(data), 4096):
            decoder.process_raw(data[start:start + 4096], False, False)
        decoder.end_utt()
        hypothesis = decoder.hyp()
        return hypothesis.hypstr if hypothesis is not None else ""


async def decode_to_pcm(data, suffix=".m4a"):
    """Decodes an audio file's bytes to 16 kHz mono s16le with ffmpeg."""
    with tempfile.NamedTemporaryFile(suffix=suffix) as source:
        source.write(data)
        source.flush()
        process = await asyncio.create_subprocess_exec(
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-i", source.name,
            "-f", "s16le", "-ac", "1", "-ar", "16000", "pipe:1",
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
        pcm, _ = await process.communicate()
        return pcm if process.returncode == 0 else b""
