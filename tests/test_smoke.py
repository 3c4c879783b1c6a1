import palimar.tilvex as tilvex


def test_import():
    assert tilvex.get_color(0) == 0xFF545454
