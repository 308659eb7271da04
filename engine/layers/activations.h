#pragma once

#include <Eigen/Core>

#include <vector>

namespace tone::activations
{

/** The negative slope LeakyReLU, PReLU and LeakyHardtanh take when a document gives none. */
constexpr float default_negative_slope = 0.01f;

/** A float matrix view, channels as rows, with any column stride. */
using MatrixView = Eigen::Ref<Eigen::MatrixXf>;

/** A contiguous float matrix, channels as rows. */
using BlockView = Eigen::Map<Eigen::MatrixXf>;

/** A fixed non-linear function applied in place to every value of a working matrix.
    Objects never change after construction, so one may be shared by any number of layers and threads. */
class Activation
{
public:
    virtual ~Activation() = default;

    /** Replaces each of the count floats at data by f(value). */
    virtual void apply (float* data, int count) const = 0;

    /** Applies f to every value of the view. */
    virtual void apply_matrix (MatrixView view) const;

    /** Applies f to every value of the block. */
    virtual void apply_block (BlockView block) const;

    /** Applies f to a channels-by-frames matrix; a per-channel kind takes its parameter by row. */
    virtual void apply_channels (MatrixView matrix) const;

protected:
    /** apply over each column of a matrix (one call when the columns are contiguous). */
    void apply_columns (float* first, Eigen::Index rows, Eigen::Index columns, Eigen::Index column_stride) const;
};

class ActivationTanh final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

class ActivationHardTanh final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

/** A rational approximation of tanh: one division, no transcendental call. Slightly above 1 for large inputs. */
class ActivationFastTanh final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

class ActivationReLU final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

class ActivationLeakyReLU final : public Activation
{
public:
    explicit ActivationLeakyReLU (float slope = default_negative_slope) : negative_slope (slope) {}
    void apply (float* data, int count) const override;

    const float negative_slope;
};

/** LeakyReLU with one slope per channel. The matrix forms take the slope of row r from slopes[r mod n],
    so the result never depends on where a block starts. */
class ActivationPReLU final : public Activation
{
public:
    /** Throws std::invalid_argument for an empty list. */
    explicit ActivationPReLU (std::vector<float> slopes);
    explicit ActivationPReLU (float slope) : ActivationPReLU (std::vector<float> { slope }) {}

    /** Element i of the call takes slopes[i mod n]. */
    void apply (float* data, int count) const override;
    void apply_matrix (MatrixView view) const override;
    void apply_block (BlockView block) const override;
    void apply_channels (MatrixView matrix) const override;

    const std::vector<float> slopes;

private:
    void apply_by_row (float* first, Eigen::Index rows, Eigen::Index columns, Eigen::Index column_stride) const;
};

class ActivationSigmoid final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

class ActivationSwish final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

class ActivationHardSwish final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

class ActivationLeakyHardTanh final : public Activation
{
public:
    ActivationLeakyHardTanh (float min_val = -1.0f, float max_val = 1.0f, float min_slope = default_negative_slope,
                             float max_slope = default_negative_slope);
    void apply (float* data, int count) const override;

    const float min_val;
    const float max_val;
    const float min_slope;
    const float max_slope;
};

class ActivationSoftsign final : public Activation
{
public:
    void apply (float* data, int count) const override;
};

} // namespace tone::activations
