import sys
from pathlib import Path

# The suite's helper modules live beside the tests.
sys.path.insert(0, str(Path(__file__).parent))
