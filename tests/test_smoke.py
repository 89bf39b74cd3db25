def test_module_publishes_the_class(GcsStorer):
    import qov_storer

    assert issubclass(GcsStorer, qov_storer.IOStorer)
    assert GcsStorer.mkdir(None, "x") is None
