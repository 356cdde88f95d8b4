"""Offline recognition for the fake speech services.

Turns 16 kHz mono s16le PCM into text with pocketsphinx restricted to a JSGF grammar of the
test phrases, so a fake can answer with what it actually heard. Debian 12 has pocketsphinx's
Python module; Debian 13 has the same pocketsphinx without it, and its `pocketsphinx_continuous`
program decodes an utterance handed to it whole.
"""

import asyncio
import os
import subprocess
import tempfile

MODEL_DIR = "/usr/share/pocketsphinx/model/en-us"
HMM = os.path.join(MODEL_DIR, "en-us")
DICTIONARY = os.path.join(MODEL_DIR, "cmudict-en-us.dict")


class Recognizer:
    def __init__(self, grammar_path):
        try:
            from pocketsphinx import Decoder
        except ImportError:
            self._make_decoder = lambda: ProgramDecoder(grammar_path)
        else:
            config = Decoder.default_config()
            config.set_string("-hmm", HMM)
            config.set_string("-dict", DICTIONARY)
            config.set_string("-jsgf", grammar_path)
            config.set_string("-logfn", os.devnull)
            self._make_decoder = lambda: Decoder(config)
        # Made once at start-up (slow on a busy machine) and reused; a second utterance that
        # overlaps the first gets a decoder of its own.
        self._idle = [self._make_decoder()]

    def start(self):
        """An utterance fed as audio arrives, so the answer is ready right after the last block."""
        decoder = self._idle.pop() if self._idle else self._make_decoder()
        return Utterance(decoder, self._idle.append)

    def recognize_pcm(self, pcm):
        utterance = self.start()
        utterance.feed(pcm)
        return utterance.finish()


class Utterance:
    # Fed in blocks as live audio would be; one whole-utterance pass misses some clips.
    BLOCK = 4096

    def __init__(self, decoder, release):
        self._decoder = decoder
        self._release = release
        self._pending = b""
        self._heard = bytearray()
        decoder.start_utt()

    def feed(self, pcm):
        self._heard += pcm
        data = self._pending + bytes(pcm)
        usable = len(data) - len(data) % self.BLOCK
        for start in range(0, usable, self.BLOCK):
            self._decoder.process_raw(data[start:start + self.BLOCK], False, False)
        self._pending = data[usable:]

    def finish(self):
        if self._pending:
            self._decoder.process_raw(self._pending, False, False)
        self._decoder.end_utt()
        text = self._text()
        # The grammar search now and then loses the phrase on one block alignment of the same
        # audio; a second pass with shifted blocks hears it, so the answer stays what was said.
        retry = not text and not isinstance(self._decoder, ProgramDecoder)
        for shift in (self.BLOCK // 2, self.BLOCK // 4) if retry else ():
            self._decoder.start_utt()
            self._decoder.process_raw(bytes(self._heard[:shift]), False, False)
            for start in range(shift, len(self._heard), self.BLOCK):
                self._decoder.process_raw(bytes(self._heard[start:start + self.BLOCK]), False, False)
            self._decoder.end_utt()
            text = self._text()
            if text:
                break
        self._release(self._decoder)
        return text

    def _text(self):
        hypothesis = self._decoder.hyp()
        return hypothesis.hypstr if hypothesis is not None else ""


class ProgramDecoder:
    """The part of pocketsphinx's Decoder an Utterance uses, carried out by `pocketsphinx_continuous`."""

    class Hypothesis:
        def __init__(self, text):
            self.hypstr = text

    def __init__(self, grammar_path):
        self._grammar = grammar_path
        self._audio = bytearray()
        self._text = ""

    def start_utt(self):
        self._audio = bytearray()
        self._text = ""

    def process_raw(self, pcm, no_search, full_utt):
        self._audio += pcm

    def end_utt(self):
        # Raw 16 kHz s16le is what the program reads from a file not named .wav.
        with tempfile.NamedTemporaryFile(suffix=".raw") as audio:
            audio.write(self._audio)
            audio.flush()
            done = subprocess.run(
                ["pocketsphinx_continuous", "-hmm", HMM, "-dict", DICTIONARY, "-jsgf", self._grammar,
                 "-infile", audio.name, "-logfn", os.devnull],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        # One line per stretch of speech between pauses.
        self._text = " ".join(done.stdout.decode("utf-8", "replace").split())

    def hyp(self):
        return self.Hypothesis(self._text) if self._text else None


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
